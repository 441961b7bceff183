#pragma once
// The XML digital-signature records (namespace http://www.w3.org/2000/09/xmldsig#) that
// sign the NF-e, the cancellation event and the number-range voiding. Children marked
// "dsig" in the field tables are written with their own default-namespace declaration.
#include <optional>
#include <string>
#include <vector>

namespace tucano::model {

// <CanonicalizationMethod>
struct CanonicalizationMethod {
  std::string Algorithm;
};

// <SignatureMethod>
struct SignatureMethod {
  std::string Algorithm;
};

// <Transform>
struct TransformType {
  std::string Algorithm, XPath;
};

// <Transforms>
struct TransformsType {
  std::vector<model::TransformType> Transform;
};

// <DigestMethod>
struct DigestMethod {
  std::string Algorithm;
};

// <Reference>
struct ReferenceType {
  std::string Id, URI, Type;
  std::optional<model::TransformsType> Transforms;
  std::optional<model::DigestMethod> DigestMethod;
  std::string DigestValue;
};

// <SignedInfo>
struct SignedInfoType {
  std::string Id;
  std::optional<model::CanonicalizationMethod> CanonicalizationMethod;
  std::optional<model::SignatureMethod> SignatureMethod;
  std::optional<model::ReferenceType> Reference;
};

// <SignatureValue>
struct SignatureValueType {
  std::string Id, Value;
};

// <X509Data>
struct X509DataType {
  std::string X509Certificate;
};

// <KeyInfo>
struct KeyInfoType {
  std::string Id;
  std::optional<model::X509DataType> X509Data;
};

// <Signature>
struct SignatureType {
  std::string Id, Xmlns;
  std::optional<model::SignedInfoType> SignedInfo;
  std::optional<model::SignatureValueType> SignatureValue;
  std::optional<model::KeyInfoType> KeyInfo;
};

}  // namespace tucano::model
