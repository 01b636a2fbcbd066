# The clang driver would link with -debug (from -g), an embedded manifest,
# an import library and a PDB. The image wants none of them, so lld-link is
# called directly and given only what CMakeLists.txt lists.
set(CMAKE_CXX_CREATE_SHARED_MODULE
  "<CMAKE_LINKER> /nologo /dll <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
