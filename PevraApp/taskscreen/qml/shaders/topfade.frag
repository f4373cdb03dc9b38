#version 440
// The source with its top `depth` (a share of its height) fading linearly from clear to opaque.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float depth;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    float alpha = depth > 0.0 ? clamp(qt_TexCoord0.y / depth, 0.0, 1.0) : 1.0;
    // Colours are premultiplied: the mask scales all four channels.
    fragColor = texture(source, qt_TexCoord0) * (alpha * qt_Opacity);
}
