# Writes the page's service worker from its template: the page's and the
# studio's files, each with its SHA-256 (the worker keeps only files that
# are the build's), and a version made of them and the template, so that
# any change to the page or the studio makes a new worker.
#   cmake -DTEMPLATE=... -DOUTPUT=... -DFOLDER=... -DFILES=a,studio/b,... -P service_worker.cmake
string(REPLACE "," ";" files "${FILES}")
file(SHA256 "${TEMPLATE}" contents)
set(entries "")
foreach(name IN LISTS files)
  file(SHA256 "${FOLDER}/${name}" hash)
  string(APPEND contents " ${name} ${hash}")
  if(entries)
    string(APPEND entries ",")
  endif()
  string(APPEND entries "\n  '${name}': '${hash}'")
endforeach()
string(SHA256 version "${contents}")
string(SUBSTRING "${version}" 0 16 PAGE_VERSION)
set(BUILD_FILES "${entries}\n")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
