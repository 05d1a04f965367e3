# Writes OUTPUT, a C++ source holding the compiled message catalogues named
# in CATALOGUES ("ja=PATH/ja.mo|..."), so that the studio's module reads the
# same translations as the native tools without fetching a file.
string(REPLACE "|" ";" CATALOGUES "${CATALOGUES}")
set(body "")
set(entries "")
foreach(pair IN LISTS CATALOGUES)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 language)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(APPEND body "const unsigned char k_${language}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${language}\", k_${language}, ${size}},\n")
endforeach()
list(LENGTH CATALOGUES count)
file(WRITE "${OUTPUT}.new"
  "// Made at build time from po/ by web/embed_catalogues.cmake.\n"
  "#include \"authoring/messages.h\"\n\n"
  "namespace authoring {\n\nnamespace {\n\n${body}\n}  // namespace\n\n"
  "const EmbeddedCatalogue kEmbeddedCatalogues[] = {\n${entries}    {nullptr, nullptr, 0},\n};\n\n"
  "}  // namespace authoring\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
