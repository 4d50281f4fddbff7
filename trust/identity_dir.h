#pragma once
#include <string>

class Platform;

// The folder that holds the identity, the paired phones and the setup marker: the
// per-user cache folder (the home folder when there is none) joined with "Solvaray Host".
// Created, with missing parents, each time it is asked for; failures are ignored.
std::string identityDir(Platform& platform);
