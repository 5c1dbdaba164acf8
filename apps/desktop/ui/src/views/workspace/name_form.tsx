import { useState, type FormEvent } from "react";

const maxNameLength = 80;

interface NameFormProps {
  /** The input's placeholder, also its accessible label. */
  placeholder: string;
  submitLabel: string;
  /** While true (an action runs), the form does not submit. */
  disabled: boolean;
  /** Gets the trimmed name; the input is cleared when it answers true. */
  onSubmit(name: string): Promise<boolean>;
}

/** One name and a submit link: creates something named, never with a name of blanks. */
export function NameForm({ placeholder, submitLabel, disabled, onSubmit }: NameFormProps) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (disabled || trimmed === "") return;
    if (await onSubmit(trimmed)) setName("");
  };
  return (
    <form className="name-form" onSubmit={(event) => void submit(event)}>
      <input
        className="input"
        value={name}
        maxLength={maxNameLength}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="submit" className="link" disabled={disabled || trimmed === ""}>
        {submitLabel}
      </button>
    </form>
  );
}
