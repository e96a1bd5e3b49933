# Writes a gdk-pixbuf loaders cache (OUT) that lists gdk-pixbuf's own modules
# (those in SYSTEM_DIR) and ours (MODULES, paths apart by commas) in the order
# `gdk-pixbuf-query-loaders --update-cache` gives a folder of modules: by file
# name. Run with cmake -DQUERY=... -DSYSTEM_DIR=... -DMODULES=... -DOUT=... -P.
file(GLOB system_modules "${SYSTEM_DIR}/*.so")
string(REPLACE "," ";" MODULES "${MODULES}")
set(named)
foreach(module ${system_modules} ${MODULES})
  get_filename_component(name "${module}" NAME)
  list(APPEND named "${name}|${module}")
endforeach()
list(SORT named)
set(ordered)
foreach(entry ${named})
  string(REGEX REPLACE "^[^|]*\\|" "" module "${entry}")
  list(APPEND ordered "${module}")
endforeach()
execute_process(COMMAND "${QUERY}" ${ordered} OUTPUT_FILE "${OUT}.new" RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${QUERY} failed: ${errors}")
endif()
file(RENAME "${OUT}.new" "${OUT}")
