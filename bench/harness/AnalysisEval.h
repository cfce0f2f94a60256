#pragma once

#include "bench/harness/Commands.h"

namespace orvane::bench {

// analysis-eval --manifest M --images DIR[:DIR...] [--half held|tune|all]
//               [--side 1536] [--timing-runs 3] [--details] [--list-missing] [--variants [--only ID]]
//               [--batch NAME]
//
// Runs the photo analysis over the evaluation set described by the manifest
// (bench/analysis-eval/manifest.json: where each photo comes from, its
// licence and the ground truth read off it by eye) and scores it: faces found
// against faces counted, stray eye and mouth outlines (outside every found
// face), hasSky against visible sky, horizon angle against the measured one,
// and horizons reported where there is none. Photos are looked up as
// <id>.<any extension> in the given folders, decoded and reduced to the
// analysed side as the application does. The analysis time is the median over
// the photos analysed at the full side of each photo's fastest of
// --timing-runs analyses with the models loaded.
//
// --list-missing prints, instead of scoring, one tab-separated line per photo
// not found (id, binary|source, package, version, path) for the fetch script.
//
// --variants analyses each photo also turned by +-3 degrees, mirrored, with a
// tenth cut off at two corners and at +-0.3 EV, and lists the photos whose
// sky or horizon decision differs between those copies, with the sky score's
// cues on each; the copies are scored together as well. --only ID limits it
// to one photo.
//
// --batch NAME keeps only the photos added in that round (`batch` of their
// entry; "original" for the entries without one).
nlohmann::ordered_json analysisEvalCommand(const Arguments& args);

} // namespace orvane::bench
