// The export compositor, one output pixel per fragment. It mirrors Renderer::draw_composition
// and, like the CPU version, blends gamma-encoded values: nothing is converted to linear light.
//
// The program compiles this text twice behind "#version 330 core": with STAGE_VS defined for
// the vertex stage `vs`, with STAGE_FS for the fragment stage `fs`. The output has rows
// counted from the top: gl_FragCoord.y of framebuffer row 0 is the picture's top row.

layout(std140) uniform Frame {
  vec4 canvas;       // W, H, sample count n, shutter fraction
  vec4 cam_prev;     // centre x, y, scale
  vec4 cam;
  vec4 screen;       // the recording on the canvas, canvas pixels
  vec4 crop;         // the shown part, texels of the recording
  vec4 counts;       // corner radius, shadow on, stops, ripples
  vec4 shadow;       // shadow bitmap placement, canvas pixels
  vec4 cursor;       // draws, ring width, canvas pixels per bitmap pixel, layer
  vec4 cursor_art;   // hotspot x, y, bitmap width, height
  vec4 stops[4];
  vec4 ripples[8];   // centre x, y, radius, strength
  vec4 cursors[7];   // position x, y, opacity
  vec4 stage;        // centre x, y in output pixels, scale
  vec4 clip;         // left, top, right, bottom
  vec4 webcam;       // bubble, output pixels
  vec4 webcam_uv;
  vec4 webcam_look;  // radius, opacity, mirrored
  vec4 webcam_shadow;  // opacity, softness, offset down
} u;

#ifdef STAGE_VS

void vs() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}

void main() { vs(); }

#endif

#ifdef STAGE_FS

uniform sampler2D video;
uniform sampler2D shadow_tex;
uniform sampler2DArray cursor_tex;
uniform sampler2D webcam_tex;

out vec4 color;

// Mitchell-Netravali weights (B = C = 1/3) of the four texels around a fraction t.
vec4 mitchell(float t) {
  float t2 = t * t;
  float t3 = t2 * t;
  return vec4(1.0 / 18.0 - t / 2.0 + 5.0 * t2 / 6.0 - 7.0 * t3 / 18.0,
              8.0 / 9.0 - 2.0 * t2 + 7.0 * t3 / 6.0,
              1.0 / 18.0 + t / 2.0 + 3.0 * t2 / 2.0 - 7.0 * t3 / 6.0,
              -t2 / 3.0 + 7.0 * t3 / 18.0);
}

// The recording at point p (texels): bilinear, or bicubic when sharp.
vec3 video_at(vec2 p, bool sharp) {
  vec2 size = vec2(textureSize(video, 0));
  if (!sharp) return texture(video, p / size).rgb;
  vec2 q = p - 0.5;
  vec2 base = floor(q);
  vec2 t = q - base;
  vec4 wx = mitchell(t.x);
  vec4 wy = mitchell(t.y);
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    vec3 row = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
      ivec2 c = ivec2(clamp(base + vec2(float(i - 1), float(j - 1)), vec2(0.0), size - 1.0));
      row += wx[i] * texelFetch(video, c, 0).rgb;
    }
    sum += wy[j] * row;
  }
  return clamp(sum, 0.0, 1.0);
}

// Signed distance of p to a rectangle (x, y, w, h) with corner radius r; negative inside.
float rounded(vec2 p, vec4 rect, float r) {
  vec2 d = abs(p - (rect.xy + 0.5 * rect.zw)) - 0.5 * rect.zw + vec2(r);
  return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - r;
}

// One composition sample at output pixel a for camera (centre x, y, scale).
vec3 compose(vec2 a, vec3 camera) {
  vec2 wh = u.canvas.xy;
  float z = camera.z;
  vec2 v = (a - u.stage.xy) / u.stage.z + 0.5 * wh;
  vec2 q = (v - wh * (0.5 - z * camera.xy)) / z;
  float sigma = z * u.stage.z;

  // Background along the diagonal.
  float g = clamp(dot(q, wh) / dot(wh, wh), 0.0, 1.0);
  int stops = int(u.counts.z);
  vec3 col = u.stops[0].rgb;
  if (stops > 1) {
    float spans = float(stops - 1);
    float gs = g * spans;
    int i = min(int(floor(gs)), stops - 2);
    col = mix(u.stops[i].rgb, u.stops[i + 1].rgb, gs - float(i));
  }
  if (a.x < u.clip.x || a.y < u.clip.y || a.x >= u.clip.z || a.y >= u.clip.w) return col;

  // Drop shadow.
  if (u.counts.y > 0.5) {
    vec2 st = (q - u.shadow.xy) / u.shadow.zw;
    if (st.x >= 0.0 && st.y >= 0.0 && st.x <= 1.0 && st.y <= 1.0) col *= 1.0 - texture(shadow_tex, st).r;
  }

  // The recording with rounded corners.
  float cover = clamp(0.5 - rounded(q, u.screen, u.counts.x) * sigma, 0.0, 1.0);
  if (cover > 0.0) {
    vec2 per = u.crop.zw / u.screen.zw;
    vec2 p = u.crop.xy + (q - u.screen.xy) * per;
    col = mix(col, video_at(p, sigma / per.x > 1.01), cover);
  }

  // Click ripples: a faint disc, then a ring.
  int ripples = min(int(u.counts.w), 8);
  for (int j = 0; j < ripples; ++j) {
    vec4 r = u.ripples[j];
    float e = length(q - r.xy) - r.z;
    col = mix(col, vec3(1.0), 0.18 * r.w * clamp(0.5 - e * sigma, 0.0, 1.0));
    col = mix(col, vec3(1.0), 0.85 * r.w * clamp(0.5 - (abs(e) - 0.5 * u.cursor.y) * sigma, 0.0, 1.0));
  }

  // Cursor and its trail, premultiplied over.
  int draws = min(int(u.cursor.x), 7);
  for (int j = 0; j < draws; ++j) {
    vec2 p = (q - u.cursors[j].xy) / u.cursor.z + u.cursor_art.xy;
    if (p.x >= 0.0 && p.y >= 0.0 && p.x <= u.cursor_art.z && p.y <= u.cursor_art.w) {
      vec4 c = texture(cursor_tex, vec3(p / 200.0, u.cursor.w)) * u.cursors[j].z;
      col = col * (1.0 - c.a) + c.rgb;
    }
  }
  return col;
}

// The webcam bubble with its soft shadow, in output pixels, over the averaged samples.
vec3 add_webcam(vec2 a, vec3 below) {
  float alpha = u.webcam_look.y;
  if (!(alpha > 0.0)) return below;
  float radius = u.webcam_look.x;
  float soft = u.webcam_shadow.y;
  float e = clamp(rounded(a - vec2(0.0, u.webcam_shadow.z), u.webcam, radius) / (2.0 * soft) + 0.5, 0.0, 1.0);
  float dark = 1.0 - u.webcam_shadow.x * alpha * (1.0 - e * e * (3.0 - 2.0 * e));
  float cover = clamp(0.5 - rounded(a, u.webcam, radius), 0.0, 1.0) * alpha;
  vec2 t = clamp((a - u.webcam.xy) / u.webcam.zw, 0.0, 1.0);
  if (u.webcam_look.z > 0.5) t.x = 1.0 - t.x;
  vec3 cam = texture(webcam_tex, u.webcam_uv.xy + t * u.webcam_uv.zw).rgb;
  return mix(below * dark, cam, cover);
}

void fs() {
  vec2 a = gl_FragCoord.xy;
  int n = clamp(int(u.canvas.z), 1, 14);
  vec3 sum = vec3(0.0);
  for (int k = 0; k < n; ++k) {
    float f = n == 1 ? 1.0 : 1.0 - u.canvas.w + u.canvas.w * float(k + 1) / float(n);
    sum += compose(a, mix(u.cam_prev.xyz, u.cam.xyz, f));
  }
  color = vec4(add_webcam(a, sum / float(n)), 1.0);
}

void main() { fs(); }

#endif
