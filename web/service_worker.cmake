# Writes the page's service worker from its template: the names of the
# page's files and a version made of their contents and the template's, so
# that any change to the page makes a new worker.
#   cmake -DTEMPLATE=... -DOUTPUT=... -DFOLDER=... -DFILES=a,b,c -P service_worker.cmake
string(REPLACE "," ";" files "${FILES}")
file(SHA256 "${TEMPLATE}" contents)
set(names "")
foreach(name IN LISTS files)
  file(SHA256 "${FOLDER}/${name}" hash)
  string(APPEND contents " ${name} ${hash}")
  if(names)
    string(APPEND names ", ")
  endif()
  string(APPEND names "'${name}'")
endforeach()
string(SHA256 version "${contents}")
string(SUBSTRING "${version}" 0 16 PAGE_VERSION)
set(PAGE_FILES "${names}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
