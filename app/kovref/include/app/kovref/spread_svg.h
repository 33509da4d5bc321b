// A picture of what was learned: per mode, one cell per node in the node palette's heat
// scale of the learned spread (the quietest node in the pass colour, the noisiest in the fail
// colour), with each node's figures as its tooltip. One self-contained SVG. Plain C++.
#pragma once

#include <string>

#include "app/kovref/reference_learning.h"

std::string SpreadHeatMapSvg(const LearnedReferences& learned, const std::string& title);
