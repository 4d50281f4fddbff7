#pragma once
// Routes every decoded message that the handshake did not take to the part of the host
// that owns its type, after checking the connection may send it.
class Host;
class connState;
struct msg;

void dispatch(Host& host, connState& c, const msg& m);
