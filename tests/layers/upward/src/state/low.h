// Includes a folder above its own: the layer check must refuse this tree.
#pragma once
#include "program/top.h"
