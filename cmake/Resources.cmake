# Resources carried inside a module or program:
#   valto_resources(target script.rc [HEADER name.h NAMESPACE ns] [DEPENDS files...])
# compiles the script with vlrc at build time and embeds the .res bytes in the
# target's ".rsrc" section, between the symbols __vl_rsrc_start and
# __vl_rsrc_end that the platform's resource calls look up. One script per
# target; DEPENDS lists the headers and data files the script reads. Files
# are looked up beside the script, then in the current binary folder. HEADER
# also writes name.h in the current binary folder: the names the script gives
# its string ids, control ids and resource names, as constants in ns.
function(valto_resources target rc_file)
  cmake_parse_arguments(R "" "HEADER;NAMESPACE" "DEPENDS" ${ARGN})
  get_filename_component(rc_path ${rc_file} ABSOLUTE)
  get_filename_component(rc_dir ${rc_path} DIRECTORY)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}.res)
  set(header_args)
  set(outputs ${res})
  if(R_HEADER)
    set(header ${CMAKE_CURRENT_BINARY_DIR}/${R_HEADER})
    set(header_args -H ${header} -N ${R_NAMESPACE})
    list(APPEND outputs ${header})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vlrc>
            -I ${rc_dir} -I ${CMAKE_CURRENT_BINARY_DIR} -I ${PROJECT_SOURCE_DIR}/platform/include ${header_args}
            -o ${res} ${rc_path}
    DEPENDS ${rc_path} ${R_DEPENDS} vlrc
    COMMENT "Compiling resources ${rc_file}"
    VERBATIM)
  valto_embed_res(${target} ${res})
endfunction()

# Embeds a .res file (made by vlrc or by another build step) in the target.
function(valto_embed_res target res)
  set(section ${CMAKE_CURRENT_BINARY_DIR}/${target}_rsrc.c)
  file(WRITE ${section}.in
    "/* Generated: the compiled resources of ${target}. */\n"
    "__asm__(\".section .rsrc,\\\"a\\\",@progbits\\n\"\n"
    "        \".balign 4\\n\"\n"
    "        \".globl __vl_rsrc_start\\n\"\n"
    "        \".type __vl_rsrc_start, @object\\n\"\n"
    "        \"__vl_rsrc_start:\\n\"\n"
    "        \".incbin \\\"${res}\\\"\\n\"\n"
    "        \".globl __vl_rsrc_end\\n\"\n"
    "        \".type __vl_rsrc_end, @object\\n\"\n"
    "        \"__vl_rsrc_end:\\n\"\n"
    "        \".previous\\n\");\n")
  configure_file(${section}.in ${section} COPYONLY)
  set_source_files_properties(${section} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${target} PRIVATE ${section})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    # A program's own symbols are not in its dynamic table unless asked for.
    target_link_options(${target} PRIVATE
      -Wl,--export-dynamic-symbol=__vl_rsrc_start -Wl,--export-dynamic-symbol=__vl_rsrc_end)
  endif()
endfunction()
