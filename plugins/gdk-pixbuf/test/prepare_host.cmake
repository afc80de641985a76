# Prepares what the loader tests run GdkPixbuf with, the way a system install
# does: a loaders cache written by gdk-pixbuf-query-loaders that holds the
# loader of this build, and a MIME database compiled with the loader's
# shared-mime-info entry (GdkPixbuf picks its loader by the MIME type that
# GIO sees in the file's first bytes).
#   cmake -DQUERY_LOADERS=... -DMODULE=... -DCACHE=... -DMIME_ENTRY=... -DUPDATE_MIME=...
#         -DDATA_DIR=... [-DPRELOAD=...] -P prepare_host.cmake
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

file(REMOVE_RECURSE ${DATA_DIR}/mime)
file(MAKE_DIRECTORY ${DATA_DIR}/mime/packages)
file(COPY ${MIME_ENTRY} DESTINATION ${DATA_DIR}/mime/packages)
execute_process(COMMAND ${UPDATE_MIME} ${DATA_DIR}/mime RESULT_VARIABLE status
                ERROR_VARIABLE errors)
file(READ ${DATA_DIR}/mime/types types)
if(NOT status EQUAL 0 OR NOT types MATCHES "image/x-tovra")
  message(FATAL_ERROR "update-mime-database did not take the entry (${status}): ${errors}")
endif()
