#include "afxres.h"

namespace {
// Answers nothing, until the program gives its own: a window made without them has no title,
// menu or icon, but it is made.
class NoResources final : public CResources {
public:
    QString String(unsigned) const override { return {}; }
    std::vector<MenuRes> Menu(unsigned) const override { return {}; }
    std::vector<AccelRes> Accelerators(unsigned) const override { return {}; }
    QIcon Icon(unsigned) const override { return {}; }
    QPixmap Bitmap(unsigned) const override { return {}; }
    const DialogRes* Dialog(unsigned) const override { return nullptr; }
};

const NoResources g_none;
const CResources* g_resources = &g_none;
} // namespace

void AfxSetResources(const CResources* resources) {
    g_resources = resources ? resources : &g_none;
}

const CResources* AfxGetResources() {
    return g_resources;
}

QString AfxDocStringField(unsigned nIDResource, DocString field) {
    return g_resources->String(nIDResource)
        .section(u'\n', static_cast<int>(field), static_cast<int>(field));
}
