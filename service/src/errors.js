/** A failure that the client should see as it is: the status and the `error` text. */
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}
