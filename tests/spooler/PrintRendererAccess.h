#pragma once
// The print renderer for tests whose own sources include the ODBC headers
// (which clash with the Direct3D type names): its calls behind plain functions.

#include <string>

namespace tvx::image { class CIplImage; }

namespace tvx::test {

void RegisterPrintDocuments();
bool CreatePrintDevice();
bool RenderPrintPage(const std::string& page, image::CIplImage& output, int longSide);
void ShutdownPrintRenderer();

} // namespace tvx::test
