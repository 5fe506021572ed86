#pragma once
// The page model: a tree of nodes read from and written to template XML.
//
// The document root ("matrimonio") holds pages ("pagina"); a page holds an
// optional background ("sfondo") and items: pictures ("immagine", "image"),
// frames ("cornice"), groups ("gruppo") and 3D texts ("testo"); a picture may
// carry its effect ("effetto") as first child. Every kind derives from
// tvx::treeNode::CTreeNode; all page-node classes live in that namespace.
//
// Coordinates are page units: a page is 1.0 high and (page width / page
// height) wide, centred on the origin with y up; angles are radians.
//
// A node owns its children (drawing order = list order = XML order). Every
// other node list (selection, hit-test results, collections) holds nodes
// without owning them. Trees carry no locks: one thread uses a tree at a time.

#include "page/ImgColor.h"
#include "render/HitTest.h"
#include "platform/d3d9/D3DXMath.h"

#include <memory>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

namespace tvx::render {
class CD3DObj;  // the Direct3D device owner a tree draws on (render library)
}

namespace tvx::treeNode {

using d3d9::D3DXMATRIX;
using d3d9::D3DXVECTOR2;
using render::CD3DObj;

// The nine tag texts, made before the application starts.
extern const std::string kTagImmagine;    // "immagine"
extern const std::string kTagGruppo;      // "gruppo"
extern const std::string kTagTesto;       // "testo"
extern const std::string kTagEffetto;     // "effetto"
extern const std::string kTagSfondo;      // "sfondo"
extern const std::string kTagPagina;      // "pagina"
extern const std::string kTagMatrimonio;  // "matrimonio"
extern const std::string kTagCornice;     // "cornice"
extern const std::string kTagImage;       // "image"

// Item tags: what a page, a frame and a group may hold.
bool IsItemTag(const std::string& tag);
// Picture tags: the picture node and the kinds built on it.
bool IsPictureTag(const std::string& tag);

// A box as minimum x, maximum y, maximum x, minimum y. A new box is empty:
// its minima are the largest float and its maxima the lowest.
struct CBoundingBox {
    float minX = 3.4028235e38f;
    float maxY = -3.4028235e38f;
    float maxX = -3.4028235e38f;
    float minY = 3.4028235e38f;
    bool IsEmpty() const { return minX > maxX || minY > maxY; }
    void Merge(const CBoundingBox& other);
    void Add(float x, float y);
};

// x' = x cos a - y sin a, y' = x sin a + y cos a.
D3DXVECTOR2 RotatePoint(const D3DXVECTOR2& v, float angle);

// Segment crossing, shared with the drawing objects' hit tests.
using render::SegmentsIntersect;

class CTreeNode {
public:
    using NodeList = std::vector<CTreeNode*>;  // not owning

    // A node of the given kind with no children.
    CTreeNode(const std::string& tag, CTreeNode* parent);
    // The common XML constructor: tag from the element name, "locked" read.
    // The children are read afterwards by ReadChildElements (the factory does
    // both), so that every kind's own rules apply to them.
    CTreeNode(const TiXmlElement& element, CTreeNode* parent);
    virtual ~CTreeNode();
    CTreeNode& operator=(const CTreeNode&) = delete;

    // ---- XML ----
    // Appends an element named by the tag to the parent, writes the
    // attributes into it, then every child in order.
    virtual void SaveXml(TiXmlNode& parent);
    // The base writes "locked" as 0 or 1.
    virtual void WriteAttributes(TiXmlElement& element);
    // Scans the attribute as "%lf" (0.0 when missing or unreadable); stores it
    // in target and answers true when it is finite as a float, else leaves
    // target unchanged and answers false.
    static bool ReadFloatAttribute(const TiXmlElement& element, const char* name, float& target);
    // Reads an integer attribute as "%d"; leaves target when missing or when
    // it does not start with a number.
    static bool ReadIntAttribute(const TiXmlElement& element, const char* name, int& target);
    // Writes a float with six decimals; a value that is not finite is never
    // written (the attribute is left out).
    static void WriteFloatAttribute(TiXmlElement& element, const char* name, float value);
    static void WriteIntAttribute(TiXmlElement& element, const char* name, int value);

    // Builds and appends the children of the element that this kind accepts
    // (AcceptsChild) and the factory knows; others are skipped with
    // everything inside them.
    void ReadChildElements(const TiXmlElement& element);
    // Whether a child element of the tag may come next, given how many
    // children this node already holds. The base takes every kind, wherever
    // it stands: a kind that does not draw a child (a picture its second
    // effect, a frame an effect) still keeps it and writes it back. The
    // document takes only pages.
    virtual bool AcceptsChild(const std::string& childTag, std::size_t childrenSoFar) const;

    // ---- hit tests and geometry ----
    virtual bool HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked);
    virtual bool HitTestPoint(float x, float y, NodeList* result, bool includeLocked);
    virtual void MoveZOrder(bool forward);
    virtual void ScaleBy(float fx, float fy);
    virtual void SetScale(float sx, float sy);
    virtual void RotateBy(float angle);
    virtual void MoveBy(float dx, float dy);
    virtual void SetPosition(float x, float y);
    virtual void Draw(int pass);

    // ---- children and selection ----
    // Takes the node; appended when atEnd or the list is empty, else put in
    // front. Its parent becomes this node. Nothing for a null node.
    void AddChild(std::unique_ptr<CTreeNode> node, bool atEnd);
    // Takes a child out of the list and hands it over (null when not a child).
    std::unique_ptr<CTreeNode> TakeChild(CTreeNode* child);
    // Puts node in place of the child at index and hands the old one over.
    std::unique_ptr<CTreeNode> ReplaceChild(std::size_t index, std::unique_ptr<CTreeNode> node);
    // Inserts at index (clamped to the end).
    void InsertChild(std::size_t index, std::unique_ptr<CTreeNode> node);
    void SwapChildren(std::size_t a, std::size_t b);
    virtual bool ToggleSelected();
    virtual void SelectAll(bool flag);
    virtual void UpdateSelectionFrame();
    virtual int HitTestHandles(float x, float y);
    virtual float GetX() const;
    virtual float GetY() const;
    virtual float GetBaseHeight() const;
    virtual float GetBaseWidth() const;
    virtual float GetScaleX() const;
    virtual float GetScaleY() const;
    virtual float GetRotation() const;
    virtual void DragHandle(int handle, float dx, float dy, bool keepAspect);
    // The scale factors a handle drag from (oldX, oldY) to (newX, newY) means.
    void HandleScaleFactors(int handle, float newX, float newY, float oldX, float oldY, float& fx,
                            float& fy) const;
    // The turn (radians, counter-clockwise positive) about the node's centre,
    // as the view shows it, that carries the old point onto the new one.
    float HandleRotation(float newX, float newY, float oldX, float oldY);
    virtual void GetBoundingBox(CBoundingBox& box, bool selectedOnly);
    virtual std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const;
    int CountSelected() const;
    virtual void SetRotation(float radians);

    // ---- colour ----
    virtual CImgColor* GetColor();
    virtual void ApplyColor(const CImgColor& color, bool transient);
    virtual void SetAlpha(float alpha, bool transient);
    virtual void RefreshColor();
    // Whether the node's colour reaches its children (frames and groups).
    virtual bool PassesColorToChildren() const { return false; }
    // The colour the frames and groups above the node pass down to it, each
    // combined into the one above it (neutral when there are none): what the
    // node shows is its own colour combined with this, however and whenever
    // it loads (the print tree loads each picture just before drawing it).
    CImgColor InheritedColor() const;

    // ---- questions passed up to the document ----
    virtual CD3DObj* GetD3D();
    virtual void OnLostDevice();
    virtual void OnResetDevice();
    virtual bool IsInteractive();
    virtual void BeginChange();
    virtual void MakeScaleUniform();
    // Appends every descendant whose tag is exactly the text, in document
    // order; never the node itself.
    void CollectByTag(const std::string& tag, NodeList& list);
    bool IsSelected() const { return selected_; }
    // Sets the flag; a change is reported up the parent chain.
    void SetSelected(bool flag);
    virtual void OnChildSelectionChanged(CTreeNode* node);
    // A picture that had to be printed could not be read (name as stored);
    // passed up to the document, which keeps the list for the renderer.
    virtual void OnPictureLoadFailed(const std::string& name);
    // Whether this is a print copy that already could not read a picture
    // (asked of the document): the print fails, so drawing stops.
    virtual bool HasPrintFailed();
    virtual bool UseBookmarkNumbers();
    virtual int NextBookmarkNumber();
    bool IsLocked() const { return locked_; }
    virtual void SetLocked(bool flag);
    virtual bool IsGroupBound() const;
    void SetGroupBound(bool flag) { groupBound_ = flag; }
    // False when the parent holds its children as a whole.
    bool IsFree() const;
    virtual void ReleaseDeviceObjects();

    // ---- structure ----
    const std::string& Tag() const { return tag_; }
    CTreeNode* Parent() const { return parent_; }
    std::size_t ChildCount() const { return children_.size(); }
    CTreeNode* Child(std::size_t index) const { return children_[index].get(); }
    // Index of a child, or -1.
    int IndexOfChild(const CTreeNode* child) const;

protected:
    // The copy constructor of the node kinds: tag, locked and group-bound;
    // not selected; the children are copied by CopyChildrenFrom.
    CTreeNode(const CTreeNode& source, CTreeNode* newParent);
    // Clones every child of the source, in order, with this node as parent.
    void CopyChildrenFrom(const CTreeNode& source);
    // Called once the children of an element are read.
    virtual void OnChildElementsRead() {}
    void SetTag(const std::string& tag) { tag_ = tag; }
    // Makes this node the parent of a node it keeps outside its child list
    // (a page's background, an undo snapshot).
    void SetParentOf(CTreeNode& node) { node.parent_ = this; }

private:
    CTreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<CTreeNode>> children_;
    std::string tag_;
    bool selected_ = false;
    bool locked_ = false;
    bool groupBound_ = false;
};

// A new node of the kind the element names, with its children, or null.
// Names compare exactly: "immagine", "gruppo", "testo", "effetto", "sfondo",
// "pagina", "matrimonio" (built without a device), "cornice", "image".
std::unique_ptr<CTreeNode> CreateTreeNodeFromXml(const TiXmlElement& element, CTreeNode* parent);

} // namespace tvx::treeNode
