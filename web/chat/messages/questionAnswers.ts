// The agent's questions to the user: reading them from the tool input and building the answer.

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface Question {
  question: string;
  header?: string;
  options: QuestionOption[];
  multiSelect: boolean;
}

/** What the user did with one question: chosen labels and a custom text (which wins when given). */
export interface QuestionDraft {
  chosen: string[];
  custom: string;
}

function readQuestion(value: unknown): Question | null {
  if (!value || typeof value !== 'object') return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.question !== 'string') return null;
  const options = Array.isArray(entry.options)
    ? entry.options.flatMap((option) => {
        if (!option || typeof option !== 'object') return [];
        const { label, description } = option as Record<string, unknown>;
        return typeof label === 'string'
          ? [{ label, ...(typeof description === 'string' ? { description } : {}) }]
          : [];
      })
    : [];
  return {
    question: entry.question,
    ...(typeof entry.header === 'string' ? { header: entry.header } : {}),
    options,
    multiSelect: entry.multiSelect === true,
  };
}

/** `questions` (a list) or a single `question` with its options at the top level. */
export function readQuestions(input: Record<string, unknown>): Question[] {
  if (Array.isArray(input.questions)) return input.questions.map(readQuestion).filter((q): q is Question => !!q);
  const single = readQuestion(input);
  return single ? [single] : [];
}

/** Single choice toggles one label on and off; multiple choice toggles in a set. Choosing clears the text. */
export function toggleOption(question: Question, draft: QuestionDraft, label: string): QuestionDraft {
  const on = draft.chosen.includes(label);
  if (question.multiSelect) {
    return { custom: '', chosen: on ? draft.chosen.filter((item) => item !== label) : [...draft.chosen, label] };
  }
  return { custom: '', chosen: on ? [] : [label] };
}

/** Typing a custom answer clears the chosen options. */
export function typeCustom(draft: QuestionDraft, text: string): QuestionDraft {
  return { chosen: text === '' ? draft.chosen : [], custom: text };
}

export function isAnswered(draft: QuestionDraft | undefined): boolean {
  return !!draft && (draft.custom.trim() !== '' || draft.chosen.length > 0);
}

export function answerText(question: Question, draft: QuestionDraft): string {
  const custom = draft.custom.trim();
  if (custom !== '') return custom;
  return question.multiSelect ? draft.chosen.join(', ') : (draft.chosen[0] ?? '');
}

/** null while any question is still open. */
export function buildAnswers(questions: readonly Question[], drafts: readonly (QuestionDraft | undefined)[]): Record<string, string> | null {
  if (!questions.every((_, index) => isAnswered(drafts[index]))) return null;
  return Object.fromEntries(questions.map((question, index) => [question.question, answerText(question, drafts[index]!)]));
}

/** Answers recorded in a finished call's result: an `answers` object, or a plain text. */
export function recordedAnswers(result: unknown): { answers: string[] } | { text: string } | null {
  if (typeof result === 'string') return result.trim() ? { text: result } : null;
  if (!result || typeof result !== 'object') return null;
  const answers = (result as Record<string, unknown>).answers;
  if (answers && typeof answers === 'object' && !Array.isArray(answers))
    return { answers: Object.values(answers).filter((value): value is string => typeof value === 'string') };
  return null;
}
