#include "TessalineEditor.h"
