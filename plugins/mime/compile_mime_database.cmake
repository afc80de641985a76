# Compiles a MIME database that holds the shared-mime-info entry alone, for
# the plugin tests (GdkPixbuf picks its loader by the MIME type GIO sees in a
# file's first bytes; Qt's QMimeDatabase reads the same database).
#   cmake -DUPDATE_MIME=... -DMIME_ENTRY=... -DDATA_DIR=... -P compile_mime_database.cmake
file(REMOVE_RECURSE ${DATA_DIR}/mime)
file(MAKE_DIRECTORY ${DATA_DIR}/mime/packages)
file(COPY ${MIME_ENTRY} DESTINATION ${DATA_DIR}/mime/packages)
execute_process(COMMAND ${UPDATE_MIME} ${DATA_DIR}/mime RESULT_VARIABLE status
                ERROR_VARIABLE errors)
file(READ ${DATA_DIR}/mime/types types)
if(NOT status EQUAL 0 OR NOT types MATCHES "image/x-tovra")
  message(FATAL_ERROR "update-mime-database did not take the entry (${status}): ${errors}")
endif()
