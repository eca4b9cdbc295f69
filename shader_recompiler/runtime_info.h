// The stage state outside the shader code that a compiled shader depends on.
#pragma once

#include "shader_recompiler/stage.h"
