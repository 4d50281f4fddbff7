#pragma once
// What the dispatcher calls for the clipboard messages, on the phone's reader task.
class Host;
class connState;
struct msg;

void clipGet(Host& host, connState& c, const msg& m);
void clipSet(Host& host, connState& c, const msg& m);
void clipFilePush(Host& host, connState& c, const msg& m);
void clipFileChunk_(Host& host, connState& c, const msg& m);
void clipFileDone(Host& host, connState& c, const msg& m);
void clipFilePull(Host& host, connState& c, const msg& m);
