#pragma once
#include "outputs/osc/Sender.h"
