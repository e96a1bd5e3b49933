# cmake -DTOOL=path/to/bmpf -DOUT=path/to/bmpf.1 -P write_manpage.cmake
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${TOOL}" --manpage OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${TOOL} --manpage failed: ${status}")
endif()
