# Fails unless BINARY is fully static: no program interpreter and no needed
# shared library in its headers, as READELF shows them.
#   cmake -DBINARY=PATH -DREADELF=PATH -P static_binary_check.cmake
execute_process(COMMAND ${READELF} --program-headers --dynamic --wide ${BINARY}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${BINARY}")
endif()
string(REGEX MATCHALL "(INTERP|\\(NEEDED\\))[^\n]*" dynamic "${headers}")
if(dynamic)
  message(FATAL_ERROR "${BINARY} is not fully static:\n${dynamic}")
endif()
message(STATUS "${BINARY} is fully static")
