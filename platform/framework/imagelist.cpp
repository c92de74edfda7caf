// The images of a list's rows, cut from one bitmap strip.

#include "afxlist.h"

#include "afxres.h"

#include <QBitmap>

BOOL CImageList::Create(UINT nBitmapID, int cx, int, QColor crMask) {
    const QPixmap strip = AfxGetResources()->Bitmap(nBitmapID);
    if (strip.isNull() || cx <= 0)
        return FALSE;
    m_images.clear();
    const qreal ratio = strip.devicePixelRatio();
    // Widths here are in device pixels: cx 16 at ratio 2 cuts 32 pixels, so a strip 100 wide gives
    // three images and its last 4 pixels are dropped.
    const int width = qRound(cx * ratio);
    for (int x = 0; x + width <= strip.width(); x += width) {
        QPixmap image = strip.copy(x, 0, width, strip.height());
        image.setDevicePixelRatio(ratio);
        // Without an alpha channel, pixels of colour crMask become transparent.
        if (!image.hasAlphaChannel())
            image.setMask(image.createMaskFromColor(crMask));
        m_images.push_back(image);
    }
    return TRUE;
}

QPixmap CImageList::GetImage(int i) const {
    // A row without an image, such as index -1, gets a null pixmap.
    if (i < 0 || i >= GetImageCount())
        return {};
    return m_images[static_cast<size_t>(i)];
}
