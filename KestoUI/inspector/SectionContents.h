#pragma once

// The contents of the ten sections the inspector panel frames itself. Each
// builder fills the section's content column (called the first time the
// section opens) with views that follow the model from then on; the header
// accessories of the looks and white-balance sections are built apart.

#include "KestoUI/inspector/CurveEditor.h"

#include <QColor>
#include <QString>

#include <string>

class QVBoxLayout;
class QWidget;

namespace kesto::ui {

// The colour of a tone-curve channel: its label and its curve.
QColor curveChannelColor(CurveChannel channel);

class AppModel;
class InspectorView;

void buildEnhanceSection(QVBoxLayout& content, AppModel& model);

QWidget* makeLooksAccessory(AppModel& model, QWidget* parent);
void buildLooksSection(QVBoxLayout& content, AppModel& model);

void buildLightSection(QVBoxLayout& content, AppModel& model);

QWidget* makeWhiteBalanceAccessory(AppModel& model, QWidget* parent);
void buildWhiteBalanceSection(QVBoxLayout& content, AppModel& model);

// The curve's channel and the mixer's tab are the panel's view state.
void buildCurveSection(QVBoxLayout& content, AppModel& model, InspectorView& panel);
void buildMixerSection(QVBoxLayout& content, AppModel& model, InspectorView& panel);
void buildGradingSection(QVBoxLayout& content, AppModel& model);

// The note under Skin Guard: what it does when the analysis found people,
// else when it turns on.
QString skinGuardNote(const AppModel& model);
void buildPresenceSection(QVBoxLayout& content, AppModel& model);
void buildEffectsSection(QVBoxLayout& content, AppModel& model);

// The help of a mask kind's add button.
std::string addMaskHelp(const AppModel& model, MaskKind kind);
void buildMasksSection(QVBoxLayout& content, AppModel& model);

} // namespace kesto::ui
