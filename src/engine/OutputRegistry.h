#pragma once

#include "outputs/OutputModule.h"

#include <vector>

/** Every output of the viewer, in the order of their sections on the Settings page and of
    their keys in the settings file. A new output is a folder under src/outputs and one line
    here. */
const std::vector<OutputEntry>& outputRegistry();

/** Every key of the settings file: the viewer's own rows, then each output's. */
const settingsTable::Rows& allSettingRows();
