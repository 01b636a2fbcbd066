# The display-width table, generated from Debian's unicode-data files so that
# both targets measure text by the same Unicode version.
#   lumzprls_width_table(TARGET) adds the generated header to TARGET's includes.
set(LUMZPRLS_UNICODE_DIR /usr/share/unicode CACHE PATH "Folder of the Unicode data files")

function(lumzprls_width_table target)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(script ${CMAKE_SOURCE_DIR}/scripts/gen-width-table.py)
  set(inputs ${LUMZPRLS_UNICODE_DIR}/EastAsianWidth.txt
    ${LUMZPRLS_UNICODE_DIR}/emoji/emoji-data.txt
    ${LUMZPRLS_UNICODE_DIR}/extracted/DerivedGeneralCategory.txt)
  foreach(f ${inputs})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} is missing: install the unicode-data package (scripts/setup.sh)")
    endif()
  endforeach()
  add_custom_command(OUTPUT ${out_dir}/width_table.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${Python3_EXECUTABLE} ${script} ${LUMZPRLS_UNICODE_DIR} ${out_dir}/width_table.h
    DEPENDS ${script} ${inputs}
    COMMENT "Generating the display-width table")
  target_sources(${target} PRIVATE ${out_dir}/width_table.h)
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
