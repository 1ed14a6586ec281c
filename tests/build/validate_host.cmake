# cmake -DHOST=<value> -P validate_host.cmake: fails exactly when the stream
# host would be refused at configure time.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/StreamHost.cmake)
rj_validate_stream_host("${HOST}")
