/*
 * Keeps the index of the next unread token, the kind of the last read one and a state that tells
 * whether that token is in the stream. Descriptions are looked up from the index and the state
 * when asked. Ordinary reads advance in the header's inline code and reach this code only at the
 * end of the stream, where an end-of-file description is built once. Recovery reports at the last
 * read token and then reads on to a stopping point.
 */
#include "ostel/token/handler.h"

namespace ostel::token {

// A null stream becomes an empty one and a null error handler a new one, so the other methods use
// both without a null test.
TokenHandler::TokenHandler(std::shared_ptr<const TokenStream> stream,
                           std::shared_ptr<errors::ErrorHandler> errorHandler, Component component,
                           FailureMap failureMap)
    : tokenStream_(stream ? std::move(stream) : std::make_shared<const TokenStream>()),
      component_(component),
      failureMap_(std::move(failureMap)),
      errorHandler_(errorHandler ? std::move(errorHandler) : errors::NewErrorHandler()) {}

Error TokenHandler::AppendError(Error err) { return errorHandler_->AppendError(std::move(err)); }

std::pair<TokenDescription, bool> TokenHandler::GetTokenDescription(std::int64_t index) const {
  // LastTokenIndex is -1 before the first read, so a negative index can arrive here in normal use.
  if (index < 0 || index >= static_cast<std::int64_t>(tokenStream_->Size())) return {kEndOfFileDescription, false};
  return {(*tokenStream_)[static_cast<std::size_t>(index)], true};
}

bool TokenHandler::HasErrors() const { return errorHandler_->HasErrors(); }
bool TokenHandler::HasRemarks() const { return errorHandler_->HasRemarks(); }
bool TokenHandler::HasWarnings() const { return errorHandler_->HasWarnings(); }

// True as soon as the last token is read, before end of file is reached, and from the start on an
// empty stream.
bool TokenHandler::IsFullyParsed() const {
  return tokenStreamIndex_ == static_cast<std::int64_t>(tokenStream_->Size());
}

TokenDescription TokenHandler::LastTokenDescription() const {
  switch (state_) {
    case reading::Fresh:
      return TokenDescription{};
    case reading::PastEnd:
      return endDescription_;
    case reading::OnToken:
      break;
  }
  // In the OnToken state the index is at least 1, so the subtraction cannot go below zero.
  return (*tokenStream_)[static_cast<std::size_t>(tokenStreamIndex_ - 1)];
}

bool TokenHandler::passEnd() {
  // Further reads at the end change nothing, so the kept position survives.
  if (lastToken_ == Token::EndOfFile) return false;
  // Must be taken before state_ changes: afterwards LastTokenDescription would answer with
  // endDescription_ itself.
  const TokenDescription before = LastTokenDescription();
  TokenDescription eof = kEndOfFileDescription;
  eof.Line = before.Line;
  eof.Column = before.Column;
  eof.CurrentLine = before.CurrentLine;
  endDescription_ = eof;
  state_ = reading::PastEnd;
  lastToken_ = Token::EndOfFile;
  return false;
}

Token TokenHandler::PeekNextToken() const { return PeekTokenAt(1); }

Token TokenHandler::PeekTokenAt(std::int64_t k) const {
  if (k <= 0) return Token::EndOfFile;
  // The index already names the next token: after three reads it is 3, so k = 2 looks at index 4.
  std::int64_t at = tokenStreamIndex_ + k - 1;
  if (at >= static_cast<std::int64_t>(tokenStream_->Size())) return Token::EndOfFile;
  return tokenStream_->KindAt(static_cast<std::size_t>(at));
}

Error TokenHandler::recoverFromUnexpected(Failure code, const Tokens& expected, const Tokens& follow) {
  // Built before skipping, because NewError takes the current position and the loop below moves
  // it.
  Error err = NewError(Severity::Error, code, LastTokenName());
  AppendError(err);
  // End of file is in the set so that the loop ends on every stream.
  const Tokens stop = Set(expected, follow, Token::EndOfFile);
  while (!stop.Contains(LastToken())) NextTokenDescription();
  return err;
}

void TokenHandler::ReplaceComponent(Component component, FailureMap failureMap) {
  component_ = component;
  failureMap_ = std::move(failureMap);
}

void TokenHandler::SetFullyParsed() {
  auto size = static_cast<std::int64_t>(tokenStream_->Size());
  tokenStreamIndex_ = size;
  if (size == 0) {
    endDescription_ = kEndOfFileDescription;
    state_ = reading::PastEnd;
    lastToken_ = Token::EndOfFile;
  } else {
    // With five tokens the cursor moves to 5 and the last token is the one at 4; the next read
    // then passes the end.
    const auto at = static_cast<std::size_t>(size - 1);
    state_ = reading::OnToken;
    lastToken_ = tokenStream_->KindAt(at);
  }
}

std::shared_ptr<TokenHandler> NewTokenHandler(std::shared_ptr<const TokenStream> stream,
                                              std::shared_ptr<errors::ErrorHandler> errorHandler, Component component,
                                              FailureMap failureMap) {
  return std::make_shared<TokenHandler>(std::move(stream), std::move(errorHandler), component, std::move(failureMap));
}

std::shared_ptr<TokenHandler> NewTokenHandler(TokenStream stream, std::shared_ptr<errors::ErrorHandler> errorHandler,
                                              Component component, FailureMap failureMap) {
  return NewTokenHandler(std::make_shared<const TokenStream>(std::move(stream)), std::move(errorHandler), component,
                         std::move(failureMap));
}

}  // namespace ostel::token
