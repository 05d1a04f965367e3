// Hands bytes (or text) to the browser as a file the reader or author keeps,
// for the reading page's saves and the studio's sources and publications.

export function downloadBytes(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has started from the link by then; the address is let go
  // later, as some browsers read it after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
