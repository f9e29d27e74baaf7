// The cost of drawing one remote picture into the remote view, by the two
// paths Qt offers: the raster engine's bilinear scaler drawing straight
// from the decoder's buffer (what the view does), and OpenGL (the picture
// uploaded as a texture and drawn scaled by the GPU, read back to finish).
//   bench_paint [frames]
// Needs a display (xvfb-run); the OpenGL figures are those of the display's
// OpenGL implementation (software on Xvfb).

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A picture that changes every frame, like a screen in use.
void fill(QImage& img, int frame)
{
    for (int y = 0; y < img.height(); ++y) {
        quint32* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = 0xff000000u | quint32(((x + frame) & 0xff) << 16) | quint32(((y * 3) & 0xff) << 8)
                      | quint32((x ^ y) & 0xff);
    }
}

void report(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %.2f ms  p95 %.2f ms\n", name, ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)]);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    const QSize source(1920, 1080);
    const QRect target(0, 0, 1440, 810);
    std::vector<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        QImage img(source, QImage::Format_RGB32);
        fill(img, i * 37);
        pictures.push_back(img);
    }

    // Raster: the view's path, into a window-sized backing image.
    {
        QImage backing(target.size(), QImage::Format_RGB32);
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            const QImage& src = pictures[size_t(i) % pictures.size()];
            // Borrow the buffer as the view does.
            const QImage view(src.constBits(), src.width(), src.height(), src.bytesPerLine(), QImage::Format_RGB32);
            QElapsedTimer t;
            t.start();
            QPainter p(&backing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(target), view);
            p.end();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        report("raster, 1920x1080 -> 1440x810, bilinear", ms);
        ms.clear();
        for (int i = 0; i < frames; ++i) {
            const QImage& src = pictures[size_t(i) % pictures.size()];
            const QImage view(src.constBits(), src.width(), src.height(), src.bytesPerLine(), QImage::Format_RGB32);
            QElapsedTimer t;
            t.start();
            QPainter p(&backing);
            p.drawImage(QRectF(target), view);
            p.end();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        report("raster, 1920x1080 -> 1440x810, nearest", ms);
    }

    // OpenGL: texture upload, scaled draw into a framebuffer, finished.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::printf("OpenGL: no context on this display\n");
        return 0;
    }
    QOpenGLExtraFunctions* gl = context.extraFunctions();
    std::printf("OpenGL: %s\n", reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)));
    // The picture's texture is the colour buffer of one framebuffer; the GPU
    // scales it with a linear blit into a window-sized one.
    auto framebuffer = [gl](QSize size, GLuint* texture) {
        GLuint fb = 0;
        gl->glGenTextures(1, texture);
        gl->glBindTexture(GL_TEXTURE_2D, *texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glGenFramebuffers(1, &fb);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fb);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
        return fb;
    };
    GLuint pictureTexture = 0, windowTexture = 0;
    const GLuint picture = framebuffer(source, &pictureTexture);
    const GLuint window = framebuffer(target.size(), &windowTexture);
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const QImage& src = pictures[size_t(i) % pictures.size()];
        QElapsedTimer t;
        t.start();
        gl->glBindTexture(GL_TEXTURE_2D, pictureTexture);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, source.width(), source.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                            src.constBits());
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, picture);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window);
        gl->glBlitFramebuffer(0, 0, source.width(), source.height(), 0, 0, target.width(), target.height(),
                              GL_COLOR_BUFFER_BIT, GL_LINEAR);
        gl->glFinish();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    report("OpenGL, upload + linear blit + finish", ms);
    return 0;
}
