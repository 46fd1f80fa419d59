/*
 * Expands to the program's entry point, which runs the application object.
 */
#include "TarrowindViewerLiteApplication.h"

START_JUCE_APPLICATION (TarrowindViewerLiteApplication)
