#pragma once

#include <string>

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

#include "views/connection/connection_credential_fields.h"
#include "views/kit/card.h"
#include "views/kit/view_context.h"
#include "views/presenters/agent_presentation.h"

namespace tessel::views {

// The card "Connect Your AI": why nothing needs installing, the agents it serves, the public MCP
// URL and bearer token rows (bound to the shared credential state), the instruction to paste
// into an agent with its visibility and copy buttons, and the next steps. It keeps no key: the
// shown instruction comes from the state at each sync, the copied one from the state's key for
// copying at the press.
class AgentConnectionCard : public Card {
 public:
  explicit AgentConnectionCard(ViewContext& context, QWidget* parent = nullptr);

  // Shows the configuration's endpoint and the state's displayed key, in the rows and in the
  // instruction.
  void sync(const AgentConnectionState& state);
  // Gives the credential rows their label column and arranges the instruction header and the
  // next steps for the card's content width.
  void applyLayout(const AgentCardLayout& layout);

  ConnectionCredentialFields* fields() const { return fields_; }
  // The shown instruction: monospaced, selectable, property "privacySensitive".
  QLabel* instruction() const { return instruction_; }
  QPushButton* visibilityButton() const { return visibilityButton_; }
  QPushButton* copyButton() const { return copyButton_; }
  Arrangement instructionHeaderArrangement() const { return headerArrangement_; }
  Arrangement nextStepsArrangement() const { return stepsArrangement_; }

 private:
  QWidget* makeInstructionSection();
  QWidget* makeNextSteps();
  // Chooses both arrangements for the last layout applied.
  void arrange();
  void arrangeInstructionHeader(Arrangement arrangement);
  void arrangeNextSteps(Arrangement arrangement);
  // Puts the instruction with the real key on the clipboard; nothing without a key to copy.
  void copyInstruction();

  ViewContext& context_;
  // The endpoint the card shows; the copied instruction names it.
  std::string endpoint_;
  QPointer<ConnectionCredentialFields> fields_;
  QPointer<QLabel> instruction_;
  QPointer<QPushButton> visibilityButton_;
  QPointer<QPushButton> copyButton_;
  QPointer<QLabel> heading_;
  QPointer<QWidget> actions_;
  QBoxLayout* header_ = nullptr;
  QSpacerItem* headerGap_ = nullptr;
  QBoxLayout* steps_ = nullptr;
  QWidget* stepsBox_ = nullptr;
  AgentCardLayout layout_;
  Arrangement headerArrangement_ = Arrangement::row;
  Arrangement stepsArrangement_ = Arrangement::row;
};

}  // namespace tessel::views
