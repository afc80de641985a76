# Writes the loaders cache the loader tests run GdkPixbuf with, the way a
# system install does: gdk-pixbuf-query-loaders on the loader of this build.
#   cmake -DQUERY_LOADERS=... -DMODULE=... -DCACHE=... [-DPRELOAD=...] -P write_loaders_cache.cmake
set(environment "")
if(PRELOAD)
  set(environment ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${environment} ${QUERY_LOADERS} ${MODULE}
                OUTPUT_FILE ${CACHE} ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${CACHE} cache)
if(NOT status EQUAL 0 OR NOT cache MATCHES "\"image/x-tovra\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders did not list the loader (${status}): ${errors}")
endif()
