#pragma once
#include <string_view>

// The conformance-vector document, built into the program from sv1_vectors.json.
extern const std::string_view sv1VectorsDocument;
