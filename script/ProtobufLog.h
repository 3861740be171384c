// libprotobuf's own diagnostics (a descriptor set that fails to parse or link) go to the
// host log, not straight to stderr, so they are seen in every sink, in order with the
// lines around them, and escaped like any other line.
//
// Thread: any. libprotobuf's handler is process-wide and may not change while it is in
// use, so it is installed once, by the first call, and stays; call this before using
// libprotobuf.
#pragma once

namespace eh::script {

void RouteProtobufLog();

}  // namespace eh::script
