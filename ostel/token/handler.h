// The token handler: the cursor over a unit's token stream through which the parser reads
// tokens, recovers from syntax errors and reports diagnostics at a token. Later phases take it
// over under their own component and message table.
#pragma once

#include <memory>
#include <utility>

#include "ostel/errors/handler.h"
#include "ostel/token/token.h"

namespace ostel::token {

class TokenHandler {
 public:
  TokenHandler(std::shared_ptr<const TokenStream> stream, std::shared_ptr<errors::ErrorHandler> errorHandler,
               Component component, FailureMap failureMap);

  // Passes the error to the unit's error handler and gives back what it gives.
  Error AppendError(Error err);
  // The description at the index and true; the end-of-file description and false outside the
  // stream.
  std::pair<TokenDescription, bool> GetTokenDescription(std::int64_t index) const;
  bool HasErrors() const;
  bool HasRemarks() const;
  bool HasWarnings() const;
  // True when every token has been read.
  bool IsFullyParsed() const;
  Token LastToken() const { return lastToken_; }
  // The index of the last read token (the next position minus one).
  std::int64_t LastTokenIndex() const { return tokenStreamIndex_ - 1; }
  // Empty before the first token is read.
  std::string_view LastTokenName() const { return state_ == reading::Fresh ? std::string_view() : TokenName(lastToken_); }
  // Read from the stream when asked: the parser asks at names and literals only.
  std::string_view LastTokenValue() const {
    return state_ == reading::OnToken ? tokenStream_->ValueAt(static_cast<std::size_t>(tokenStreamIndex_ - 1))
                                      : std::string_view();
  }
  // The last read token's entry in the stream's value table; the empty text's before and past the
  // stream.
  TokenStream::ValueIndex LastTokenValueIndex() const {
    return state_ == reading::OnToken ? tokenStream_->ValueIndexAt(static_cast<std::size_t>(tokenStreamIndex_ - 1))
                                      : TokenStream::kNoValue;
  }
  TokenDescription LastTokenDescription() const;

  // Whether the unit's error handler would drop a finding of this severity unseen.
  bool Drops(Severity severity) const { return errorHandler_->Drops(severity); }
  // A token error at the last read token under the handler's component; it is not stored.
  template <class... A>
  std::shared_ptr<TokenError> NewError(Severity severity, Failure code, A&&... args) const {
    return NewErrorOnIndex(severity, code, tokenStreamIndex_ - 1, std::forward<A>(args)...);
  }
  // A token error at the given index; it is not stored.
  template <class... A>
  std::shared_ptr<TokenError> NewErrorOnIndex(Severity severity, Failure code, std::int64_t index, A&&... args) const {
    return NewTokenError(component_, failureMap_, severity, code, tokenStream_, index, std::forward<A>(args)...);
  }
  // The same with the arguments as a list.
  std::shared_ptr<TokenError> NewErrorOnIndexFrom(Severity severity, Failure code, std::int64_t index,
                                                  std::span<const Arg> args) const {
    return NewTokenErrorFrom(component_, failureMap_, severity, code, tokenStream_, index, args);
  }

  // Reads the next token; past the end the last token becomes end of file (keeping the position
  // of the token before) and the answer is false.
  bool NextTokenDescription() {
    if (tokenStreamIndex_ < static_cast<std::int64_t>(tokenStream_->Size())) {
      const auto at = static_cast<std::size_t>(tokenStreamIndex_);
      lastToken_ = tokenStream_->KindAt(at);
      state_ = reading::OnToken;
      ++tokenStreamIndex_;
      return true;
    }
    return passEnd();
  }
  // The kind of the next token without reading it; end of file at the end.
  Token PeekNextToken() const;
  // The kind of the k-th token ahead (1 is the next token); end of file for k below 1 or past
  // the end.
  Token PeekTokenAt(std::int64_t k) const;
  // When the last token is not expected: reports code (with the token's display name) at it and
  // skips to the first token that is expected, in follow, or end of file. Gives the error it
  // reported, or none.
  Error Recover(Failure code, const Tokens& expected, const Tokens& follow) {
    // An expected token (the common case) needs no recovery: no call for it.
    return expected.Contains(lastToken_) ? nullptr : recoverFromUnexpected(code, expected, follow);
  }
  // From now on reports under this component and message table.
  void ReplaceComponent(Component component, FailureMap failureMap);
  // Makes the stream's last token the last read one and moves to the end. On an empty stream the
  // last token becomes end of file.
  void SetFullyParsed();

  const std::shared_ptr<const TokenStream>& Stream() const { return tokenStream_; }

 private:
  Error recoverFromUnexpected(Failure code, const Tokens& expected, const Tokens& follow);
  // Reading a token keeps only its kind; its text and the rest of its description are read from the
  // stream when asked, which is rare beside the reading of every token.
  enum class reading : std::uint8_t { Fresh, OnToken, PastEnd };
  bool passEnd();

  std::int64_t tokenStreamIndex_ = 0;
  std::shared_ptr<const TokenStream> tokenStream_;
  reading state_ = reading::Fresh;
  Token lastToken_ = Token::Unknown;
  // The description past the end: end of file at the position of the token before.
  TokenDescription endDescription_{};
  Component component_;
  FailureMap failureMap_;
  std::shared_ptr<errors::ErrorHandler> errorHandler_;
};

std::shared_ptr<TokenHandler> NewTokenHandler(std::shared_ptr<const TokenStream> stream,
                                              std::shared_ptr<errors::ErrorHandler> errorHandler, Component component,
                                              FailureMap failureMap);
// The same over a stream handed over by value.
std::shared_ptr<TokenHandler> NewTokenHandler(TokenStream stream, std::shared_ptr<errors::ErrorHandler> errorHandler,
                                              Component component, FailureMap failureMap);

}  // namespace ostel::token
