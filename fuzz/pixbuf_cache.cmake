# Writes to OUT the entries of the loaders cache IN for the modules that
# REPLACE names, each with its path replaced: REPLACE lists FROM=TO pairs apart
# by commas. The other modules are left out, so that a file gdk-pixbuf
# recognises goes to ours or to none. Run with cmake -D...=... -P.
file(READ "${IN}" cache)
string(REPLACE "," ";" REPLACE "${REPLACE}")
set(kept "")
foreach(pair IN LISTS REPLACE)
  string(REGEX REPLACE "=.*" "" from "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" to "${pair}")
  string(FIND "${cache}" "\"${from}\"\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "${IN} has no entry for ${from}")
  endif()
  string(SUBSTRING "${cache}" ${start} -1 entry)
  string(FIND "${entry}" "\n\n" end)
  string(SUBSTRING "${entry}" 0 ${end} entry)
  string(REPLACE "\"${from}\"" "\"${to}\"" entry "${entry}")
  string(APPEND kept "${entry}\n\n")
endforeach()
file(WRITE "${OUT}" "${kept}")
