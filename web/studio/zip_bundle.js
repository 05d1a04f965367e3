// The part of fflate the studio uses to put a book's files into one .zip,
// bundled into one module served by the site (zip.js), loaded on publishing.
export { zipSync } from 'fflate';
