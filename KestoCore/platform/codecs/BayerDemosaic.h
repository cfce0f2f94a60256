#pragma once

#include <cstdint>

namespace kesto::codecs {

// The colour filter layout of an ordinary Bayer sensor: the colour (0 red,
// 1 green, 2 blue) of the photosite at row r, column c is
// colour[r & 1][c & 1].
struct BayerPattern {
    uint8_t colour[2][2] = {{0, 1}, {1, 2}};

    // One red, one blue and two greens on a diagonal: the only layouts the
    // demosaic below understands.
    bool valid() const;
};

// Fills in the two missing colours of every photosite of a white-balanced
// Bayer mosaic, in place. The mosaic is stored the way the RAW library hands
// it over: four 16-bit channels per photosite, row by row, the recorded value
// in the channel of the site's own colour (channel 3 is neither read nor
// written).
//
// Green is interpolated along the direction in which the picture changes
// least (horizontal and vertical estimates with a second-order correction
// from the site's own colour, blended by the inverse of their gradients, as
// in Hamilton and Adams' edge-directed interpolation); red and blue then
// follow the green through their colour differences, which are smooth even
// across the edges where the colours themselves jump. Rows run on the shared
// parallel loop. Nothing happens for an invalid pattern or an empty mosaic.
void demosaicBayer(uint16_t (*image)[4], int width, int height, const BayerPattern& pattern);

} // namespace kesto::codecs
