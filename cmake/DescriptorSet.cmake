# eh_descriptor_set(TARGET name OUTPUT file PROTO_DIR dir PROTOS a.proto ... [COMMENT text])
# A Protocol Buffers descriptor set written by protoc from the .proto files (names relative
# to PROTO_DIR, which is also the import path), imports first, as protobuf.c loads it.
# Rebuilt when a listed file changes; TARGET is a custom target to depend on. Used for the
# schemas of the tests, the fuzz targets, the benchmarks and the demo.
function(eh_descriptor_set)
  cmake_parse_arguments(D "" "TARGET;OUTPUT;PROTO_DIR;COMMENT" "PROTOS" ${ARGN})
  if(NOT D_TARGET OR NOT D_OUTPUT OR NOT D_PROTO_DIR OR NOT D_PROTOS)
    message(FATAL_ERROR "eh_descriptor_set needs TARGET, OUTPUT, PROTO_DIR and PROTOS")
  endif()
  if(NOT D_COMMENT)
    set(D_COMMENT "Descriptor set ${D_OUTPUT}")
  endif()
  list(TRANSFORM D_PROTOS PREPEND ${D_PROTO_DIR}/ OUTPUT_VARIABLE paths)
  add_custom_command(OUTPUT ${D_OUTPUT}
    COMMAND protobuf::protoc --include_imports --descriptor_set_out=${D_OUTPUT}
            -I ${D_PROTO_DIR} ${D_PROTOS}
    WORKING_DIRECTORY ${D_PROTO_DIR}
    DEPENDS ${paths}
    COMMENT "${D_COMMENT}"
    VERBATIM)
  add_custom_target(${D_TARGET} DEPENDS ${D_OUTPUT})
endfunction()
