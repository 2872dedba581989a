#pragma once
// The body of a scheme answer (host/scheme_response.hpp) as the stream
// WebView2 reads. A whole file is not read here: the stream reads it as the
// browser asks, on the browser's own thread (the stream is agile, so no
// read waits for the window's thread); the embedded front end is read from
// the program's image and the bytes made for one answer (byte ranges) from
// memory, none of them copied first.
#include <objidl.h>

#include "host/scheme_response.hpp"
#include "host/win/com.hpp"

namespace pb::host::win {

// Takes the body out of `r`; an empty stream when it has none.
Com<IStream> body_stream(SchemeResponse& r);

} // namespace pb::host::win
