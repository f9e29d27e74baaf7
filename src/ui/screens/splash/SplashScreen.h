#pragma once

#include "UiContext.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QMovie;

namespace corvane {

class PageDots;
class PageView;
class RoundedButton;

// A picture of the application's assets: animated when it is a GIF, scaled
// smoothly to the height it is given.
class AnimatedPicture : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedPicture(const QString& asset, QWidget* parent = nullptr);
    bool isNull() const;
    QMovie* movie() const { return movie_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QMovie* movie_ = nullptr;
    QImage still_;
};

// One page of the introduction: logo, text, picture.
class SplashContent : public QWidget {
    Q_OBJECT
public:
    SplashContent(const QString& textKey, const QString& image, QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }
    AnimatedPicture* picture() const { return picture_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QString key_;
    QLabel* logo_;
    QLabel* text_;
    AnimatedPicture* picture_;
};

// The introduction shown until the user chooses to skip it.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(const UiContext& ctx, QWidget* parent = nullptr);

    struct Page {
        QString text;  // text key
        QString image; // asset path
    };
    static const QList<Page>& pages();

    PageView* pageView() const { return view_; }
    PageDots* dots() const { return dots_; }
    QCheckBox* skipBox() const { return skip_; }
    RoundedButton* continueButton() const { return continue_; }
    int currentPage() const;

    // Stores the choice under "skipsplash" and replaces the route by "/connect".
    void onContinue();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    UiContext ctx_;
    PageView* view_;
    PageDots* dots_;
    QCheckBox* skip_;
    RoundedButton* continue_;
    QWidget* lower_;
};

} // namespace corvane
