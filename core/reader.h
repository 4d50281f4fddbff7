#pragma once
// The life of one phone connection on its reader task: lines in, the handshake and the
// dispatcher, and the clean-up when the phone goes away.
#include "wire/framing.h"

struct Spine;
class connState;

void serveConnection(Spine& host, connState& c, const LineReader::ReadFn& read);
