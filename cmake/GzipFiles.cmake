# velmora_gzip_files(TARGET OUTPUT_VAR FILE...): gzip -9n copies of FILEs in the build tree,
# made by TARGET (part of `all`), their paths in OUTPUT_VAR. Debian wants man pages and
# changelogs compressed this way: best compression, no name or time stamp inside, so the
# same text always packs to the same bytes.
include_guard(GLOBAL)
find_program(GZIP_PROGRAM gzip REQUIRED)

function(velmora_gzip_files target output_var)
  set(outputs)
  foreach(file IN LISTS ARGN)
    get_filename_component(source ${file} ABSOLUTE)
    get_filename_component(name ${file} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${GZIP_PROGRAM} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND outputs ${copy}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set(${output_var} ${outputs} PARENT_SCOPE)
endfunction()
