import { useState, type FormEvent } from 'react';
import { connectWithH5Token } from '../../api/serverConnection';
import type { H5ConnectionRequiredError } from '../../api/errors';
import { TextField } from '../../ui/TextField';

// The remote connect form is only ever shown to browsers; its texts are fixed English.
export function H5ConnectScreen({
  error,
  onConnected,
}: {
  error: H5ConnectionRequiredError;
  onConnected: () => void;
}) {
  const [serverUrl, setServerUrl] = useState(error.serverUrl);
  const [token, setToken] = useState('');
  const [message, setMessage] = useState(error.message);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setMessage('');
    setBusy(true);
    try {
      await connectWithH5Token(serverUrl, token);
      onConnected();
    } catch (failure) {
      setMessage((failure instanceof Error && failure.message) || 'Unable to connect to the H5 server.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="screen screen-centered" data-testid="screen-h5-connect">
      <form className="screen-panel h5-form" onSubmit={submit}>
        <h1 className="screen-title">Connect to H5 Access</h1>
        <p className="screen-text">Enter the server URL and H5 access token from the desktop app.</p>
        <TextField
          label="Server URL"
          type="url"
          required
          value={serverUrl}
          placeholder="http://192.168.1.20:3456"
          onChange={(event) => setServerUrl(event.target.value)}
          testId="h5-server-url"
        />
        <TextField
          label="H5 Token"
          type="password"
          required
          autoComplete="current-password"
          value={token}
          placeholder="zvh5_..."
          onChange={(event) => setToken(event.target.value)}
          testId="h5-token"
        />
        {message !== '' && (
          <div className="form-error" role="alert" data-testid="h5-error">
            {message}
          </div>
        )}
        <button
          type="submit"
          className="button button-primary"
          disabled={busy}
          aria-busy={busy}
          data-testid="h5-connect"
        >
          {busy && <span className="spinner" aria-hidden="true" />}
          Connect
        </button>
      </form>
    </main>
  );
}
