#pragma once
// The four pairing and session-confirmation messages, taken in every channel state
// before the dispatcher's gate.
struct Spine;
class connState;
struct msg;

// True when the message was one of them and has been handled.
bool handleHandshake(Spine& host, connState& c, const msg& m);
