import { useState } from 'react';
import { useT } from '../../i18n';
import { getSession, respondToPermission } from '../../conversation/conversationStore';
import type { ToolResultMessage, ToolUseMessage } from '../../conversation/types';
import {
  buildAnswers,
  isAnswered,
  readQuestions,
  recordedAnswers,
  toggleOption,
  typeCustom,
  type QuestionDraft,
} from './questionAnswers';
import { usePromptFocus } from './usePromptFocus';
import './prompts.css';

const EMPTY_DRAFT: QuestionDraft = { chosen: [], custom: '' };

/** The agent's questions: tabs when there are several, options and a free-text answer each. */
export function QuestionCard({
  sessionId,
  call,
  result,
  open,
}: {
  sessionId: string;
  call: ToolUseMessage;
  result?: ToolResultMessage;
  open: boolean;
}) {
  const t = useT();
  const questions = readQuestions(call.input);
  // Indexed by question; the call's input may still be streaming when the card first renders.
  const [drafts, setDrafts] = useState<QuestionDraft[]>([]);
  const [tab, setTab] = useState(0);
  const [submitted, setSubmitted] = useState<string[] | null>(null);
  const active = open && submitted === null && !result;
  const card = usePromptFocus<HTMLDivElement>(active);

  const recorded = result ? recordedAnswers(result.content) : null;
  const shownAnswers = submitted ?? (recorded && 'answers' in recorded ? recorded.answers : null);
  const badge = shownAnswers ? t('question.answered') : recorded || result ? t('question.completed') : null;

  const update = (index: number, change: (draft: QuestionDraft) => QuestionDraft) =>
    setDrafts((all) => {
      const next = [...all];
      next[index] = change(all[index] ?? EMPTY_DRAFT);
      return next;
    });

  const submit = () => {
    const answers = buildAnswers(questions, drafts);
    const pending = getSession(sessionId).pendingPermission;
    if (!answers || !pending) return;
    respondToPermission(sessionId, pending.requestId, true, { updatedInput: { ...call.input, answers } });
    setSubmitted(Object.values(answers));
  };

  const question = questions[tab];
  const draft = drafts[tab] ?? EMPTY_DRAFT;
  return (
    <div
      ref={card}
      className="status-card question-card"
      role="group"
      aria-label={t('question.needsInput')}
      tabIndex={-1}
      data-testid="question-card"
      data-open={active}
    >
      <div className="permission-card__header">
        <span className="status-card__title">{t('question.needsInput')}</span>
        {badge && <span className="chip chip--success">{badge}</span>}
      </div>
      {!active ? (
        shownAnswers && shownAnswers.length > 0 ? (
          <div data-testid="question-answers">{t('question.answeredList', { answers: shownAnswers.join(', ') })}</div>
        ) : (
          recorded && 'text' in recorded && <div className="muted">{recorded.text}</div>
        )
      ) : (
        <>
          {questions.length > 1 && (
            <div className="question-card__tabs" role="tablist">
              {questions.map((entry, index) => (
                <button
                  key={entry.question}
                  type="button"
                  role="tab"
                  aria-selected={index === tab}
                  className={index === tab ? 'inspector-tab is-selected' : 'inspector-tab'}
                  onClick={() => setTab(index)}
                >
                  {entry.header ?? t('question.tabFallback', { number: index + 1 })}
                  {isAnswered(drafts[index]) && <span aria-hidden="true"> ✓</span>}
                </button>
              ))}
            </div>
          )}
          {question && (
            <fieldset className="question-card__question" role="tabpanel">
              <legend>{question.question}</legend>
              {question.multiSelect && <div className="muted">{t('question.multiSelect')}</div>}
              <div className="question-card__options" role={question.multiSelect ? 'group' : 'radiogroup'} aria-label={question.question}>
                {question.options.map((option, index) => {
                  const on = draft.chosen.includes(option.label);
                  return (
                    <button
                      key={option.label}
                      type="button"
                      role={question.multiSelect ? 'checkbox' : 'radio'}
                      aria-checked={on}
                      className={on ? 'question-option is-chosen' : 'question-option'}
                      onClick={() => update(tab, (current) => toggleOption(question, current, option.label))}
                      data-autofocus={index === 0 ? true : undefined}
                      data-testid="question-option"
                    >
                      <span className="question-option__label">{option.label}</span>
                      {option.description && <span className="muted">{option.description}</span>}
                    </button>
                  );
                })}
              </div>
              <label className="question-card__custom">
                <span>{t('question.customLabel')}</span>
                <input
                  type="text"
                  className="input"
                  value={draft.custom}
                  placeholder={t('question.placeholder')}
                  onChange={(event) => update(tab, (current) => typeCustom(current, event.target.value))}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') {
                      event.preventDefault();
                      submit();
                    }
                  }}
                />
              </label>
            </fieldset>
          )}
          <div className="permission-card__actions">
            <button
              type="button"
              className="button button-primary"
              disabled={!buildAnswers(questions, drafts)}
              onClick={submit}
              data-testid="question-submit"
            >
              {t('question.submit')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
