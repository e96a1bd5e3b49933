# cmake -DTOOL=path/to/bmpf -DFLAG=--manpage -DOUT=path/to/bmpf.1 -P write_from_tool.cmake
# Writes what the tool prints for FLAG (its manual page, its shell completion)
# into OUT; a failure leaves no OUT.
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${TOOL}" ${FLAG} OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${TOOL} ${FLAG} failed: ${status}")
endif()
