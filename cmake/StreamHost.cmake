# Refuses anything but a dotted-quad IPv4 address: the stream address is
# "http://HOST:5000/" and a name, a port or a path here would change it.
function(rj_validate_stream_host host)
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
  if(NOT host MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    message(FATAL_ERROR
      "RJ_STREAM_HOST must be a numeric IPv4 address such as 192.0.2.10, "
      "without a port or path; got \"${host}\".")
  endif()
endfunction()
