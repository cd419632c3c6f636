// Pixel arithmetic of the general dialogs (integer divisions truncate).
#pragma once

namespace uilayout {

struct Rect {
    int left, top, right, bottom;
};

// The Yes / No pair of the two-button question: both 77 x 24, centred with an 8-pixel gap,
// 20 pixels above the bottom edge.
void TwoButtonPositions(int client_width, int client_height, Rect* yes, Rect* no);

// The "Connecting ..." overlay: where its text and its animation go in the client rectangle.
void ConnectingOverlay(Rect client, Rect* text, Rect* picture);

// The About box version line: "<label> a.b.c.d" from the product version's two 32-bit halves.
void VersionParts(unsigned most_significant, unsigned least_significant, unsigned parts[4]);

// Points normalised to 96 dpi: points * 96 / logical pixels per inch.
float ScaleFontPoints(float points, int logpixels);

// The opaque ARGB value of an RGB colour.
unsigned OpaqueArgb(unsigned char red, unsigned char green, unsigned char blue);

}  // namespace uilayout
