#pragma once
// Every D3DX piece of the rendering API in one include.

#include "platform/d3d9/D3DXCore.h"
#include "platform/d3d9/D3DXFont.h"
#include "platform/d3d9/D3DXLine.h"
#include "platform/d3d9/D3DXMath.h"
#include "platform/d3d9/D3DXMesh.h"
#include "platform/d3d9/D3DXRenderToSurface.h"
#include "platform/d3d9/D3DXSprite.h"
#include "platform/d3d9/D3DXText.h"
#include "platform/d3d9/D3DXTexture.h"
