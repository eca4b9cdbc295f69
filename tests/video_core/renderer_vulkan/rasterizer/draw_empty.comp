#version 460
// Does nothing: a module the device accepts.
layout(local_size_x = 1) in;

void main() {
}
