// The gateway program Selvara: the operator's dialog.
#include "CSelvaraApp.h"

int main(int argc, char** argv) { return CSelvaraApp::run(argc, argv); }
