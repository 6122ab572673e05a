#pragma once

// Symbols of the foundation library stay visible however its users are built.
#define ORXFOUNDATION_API __attribute__((visibility("default")))
