#version 460
// Stands in for the generated discard shader.
void main() {
    if (gl_FragCoord.x < 0.0) {
        discard;
    }
}
