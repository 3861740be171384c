package com.huawei.hms.support.hwid.result;

/** A signed-in Huawei account; its text form names the account, never its tokens. */
public class AuthHuaweiId {
  private final String openId, displayName, idToken, accessToken, authorizationCode;

  public AuthHuaweiId(String openId, String displayName, String idToken, String accessToken, String authorizationCode) {
    this.openId = openId;
    this.displayName = displayName;
    this.idToken = idToken;
    this.accessToken = accessToken;
    this.authorizationCode = authorizationCode;
  }

  public String getOpenId() { return openId; }
  public String getDisplayName() { return displayName; }
  public String getIdToken() { return idToken; }
  public String getAccessToken() { return accessToken; }
  public String getAuthorizationCode() { return authorizationCode; }

  @Override
  public String toString() {
    return "AuthHuaweiId{openId=" + openId + "}";
  }
}
